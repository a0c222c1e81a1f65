# Rewrites plugin's import library so that the stdcall AboutDlgProc, which the
# DLL exports under its plain name (--kill-at), is still found by importers,
# whose references carry the @16 decoration. Run after the link with
# DEF (the linker's --output-def), DLL, IMPLIB and DLLTOOL.
file(READ "${DEF}" exports)
# "Name = Name@16 @n" becomes "Name@16 @n"; dlltool -k then imports it as "Name".
string(REGEX REPLACE "([ \t]+)[A-Za-z_][A-Za-z0-9_]* = ([A-Za-z_][A-Za-z0-9_]*@[0-9]+)" "\\1\\2" exports "${exports}")
get_filename_component(folder "${DEF}" DIRECTORY)
file(WRITE "${folder}/plugin.imports.def" "${exports}")
get_filename_component(dllName "${DLL}" NAME)
execute_process(
    COMMAND "${DLLTOOL}" -k -d "${folder}/plugin.imports.def" -D "${dllName}" -l "${IMPLIB}"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "dlltool could not write ${IMPLIB}")
endif()
