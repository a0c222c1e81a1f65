# The installed-font layers: the PostScript resource database, the
# rasteriser client, the font-substitution database, the system-font list
# and the AFM reader. GDI, USER and the rasteriser sit behind the *Win.cpp
# parts; without Win32 their *Posix.cpp stand-ins list no fonts of their own.
list(APPEND PDFLIB_CORE_SOURCES
    document/sysfonts/PSRes.cpp
    document/sysfonts/FontDB.cpp
    document/sysfonts/PDAFM.cpp
    document/sysfonts/PDSysFont.cpp)
if(LUMORA_NATIVE)
    list(APPEND PDFLIB_CORE_SOURCES document/sysfonts/KTMClientPosix.cpp document/sysfonts/SysFontSeamPosix.cpp)
else()
    list(APPEND PDFLIB_CORE_SOURCES document/sysfonts/KTMClientWin.cpp document/sysfonts/SysFontSeamWin.cpp)
endif()
