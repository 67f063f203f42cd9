// The shared library of a table plug-in is made of its table's code and the common code, linked whole;
// this unit only gives the linker a source of its own for the library target.
