# The page-content object layer: objects and their registry, elements,
# text, images and resource kinds, interning and per-document records.
list(APPEND PDFLIB_CORE_SOURCES
    content/PDEObject.cpp
    content/PDEResources.cpp
    content/PDEElements.cpp
    content/PDEText.cpp
    content/PDEImage.cpp
    content/PDEFont.cpp)
