# The font layer's sources, and its run-time data made at build time from
# Debian packages' files by data/make-font-data.py: python3-reportlab's
# encoding tables (read as data), poppler-data's CMap programs and the
# numbers of fonts-urw-base35's metrics and Type 1 Private dictionaries.
set(LUMORA_REPORTLAB_PDFBASE /usr/lib/python3/dist-packages/reportlab/pdfbase
    CACHE PATH "python3-reportlab's pdfbase folder (its encoding tables)")
set(LUMORA_POPPLER_CMAPS /usr/share/poppler/cMap CACHE PATH "poppler-data's CMap folder")
set(LUMORA_URW_BASE35 /usr/share/fonts/type1/urw-base35 CACHE PATH "fonts-urw-base35's Type 1 folder")
set(PDFLIB_FONT_DATA ${CMAKE_CURRENT_BINARY_DIR}/fontdata)
set(PDFLIB_FONT_DATA_OUTPUTS
    ${PDFLIB_FONT_DATA}/FontResources.rc ${PDFLIB_FONT_DATA}/Folires.rc
    ${PDFLIB_FONT_DATA}/FontDataArrays.cpp ${PDFLIB_FONT_DATA}/SymbolEncoding.inc
    ${PDFLIB_FONT_DATA}/CMapNames.inc)
add_custom_command(OUTPUT ${PDFLIB_FONT_DATA_OUTPUTS}
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/data/make-font-data.py
        ${LUMORA_REPORTLAB_PDFBASE} ${LUMORA_POPPLER_CMAPS} ${LUMORA_URW_BASE35} ${PDFLIB_FONT_DATA}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/data/make-font-data.py
    COMMENT "Font data from python3-reportlab, poppler-data and fonts-urw-base35")
add_custom_target(pdflib_font_data DEPENDS ${PDFLIB_FONT_DATA_OUTPUTS})

list(APPEND PDFLIB_CORE_SOURCES
    document/fonts/PDResource.cpp
    document/fonts/PDCMapCompiled.cpp
    document/fonts/PDCMap.cpp
    document/fonts/PDCharType.cpp
    document/fonts/PDEncoding.cpp
    document/fonts/PDFontMetrics.cpp
    document/fonts/PDFont.cpp
    document/fonts/PDFontWidths.cpp)
if(LUMORA_NATIVE)
    list(APPEND PDFLIB_CORE_SOURCES document/fonts/PDResSeamPosix.cpp ${PDFLIB_FONT_DATA}/FontDataArrays.cpp)
else()
    list(APPEND PDFLIB_CORE_SOURCES document/fonts/PDResSeamWin.cpp)
endif()
