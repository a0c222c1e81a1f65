# The form layer's sources: field records and their table, default
# appearances, and the edits of the field tree.
list(APPEND PDFLIB_CORE_SOURCES
    document/forms/PDFormAtoms.cpp
    document/forms/PDField.cpp
    document/forms/PDFormDA.cpp
    document/forms/PDFieldEdit.cpp)
