#pragma once

// Tells the operator that the target is missing and waits for a line.
void ReportNotFound();
