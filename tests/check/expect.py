"""What check leaves behind, as other software reads it."""

import re

REPORT = (
    b"ERROR in CHECK.EXE --\r\n"
    b"TALMIR  .EXE -- File not Found.\r\n"
    b"Abnormal Termination of program.\r\n"
    b"\r\n"
    b"Please check to make sure the proper assignments are being\r\n"
    b"made to Fcb.Name and Fcb.Ext in CHECK, or that the\r\n"
    b"file being searched for is in the same subdirectory as\r\n"
    b"CHECK.EXE.\r\n"
    b"\r\n"
    b"Press RETURN to Continue...\r\n"
)


def runtime_error(number):
    return re.compile(rb"Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n" % number)


def value_line(value):
    return b"%d\r\n" % value
