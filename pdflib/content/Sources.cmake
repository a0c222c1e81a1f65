# The page-content object layer: objects and their registry, elements,
# text, images and resource kinds, interning and per-document records.
list(APPEND PDFLIB_CORE_SOURCES
    content/PDEObject.cpp
    content/PDEResources.cpp
    content/PDEElements.cpp
    content/PDEText.cpp
    content/PDEImage.cpp
    content/PDEFont.cpp)

# The content interpreter: its machine, operator table, resource cache and
# images, colours and functions, and the play actions of the graphics and text operators.
list(APPEND PDFLIB_CORE_SOURCES
    content/PageMachine.cpp
    content/PageOps.cpp
    content/PageResCache.cpp
    content/PageColor.cpp
    content/PagePlayGraphics.cpp
    content/PagePlayText.cpp)

# The content-stream parser: its driver and token loop, and the operator
# handlers that build page-content objects.
list(APPEND PDFLIB_CORE_SOURCES
    content/PEParse.cpp
    content/PEOps.cpp)
