# The word finder: runs into lines and words, word breaking and geometry.
list(APPEND PDFLIB_CORE_SOURCES
    document/words/PDWordFinder.cpp
    document/words/PDWordBreak.cpp)
