# The cprograms suite as a package, so that its module names are its own.
