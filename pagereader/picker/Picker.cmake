# The page picker and about box, compiled into each parser module that
# shows them: lumora_add_picker(<target> <resource script>) adds the code,
# draws the arrow pictures and lets <resource script> include PagePicker.rc.
set(PICKER_DIR ${CMAKE_SOURCE_DIR}/pagereader/picker)
function(lumora_add_picker target rc)
    set(icons ${CMAKE_CURRENT_BINARY_DIR}/picker-icons)
    set(files ${icons}/first.ico ${icons}/next.ico ${icons}/previous.ico ${icons}/last.ico)
    add_custom_command(
        OUTPUT ${files}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icons}
        COMMAND python3 ${PICKER_DIR}/make_icons.py ${icons}
        DEPENDS ${PICKER_DIR}/make_icons.py
        COMMENT "Drawing the page picker's arrow pictures for ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${PICKER_DIR}/PagePicker.cpp ${PICKER_DIR}/PickerSuites.cpp)
    set_source_files_properties(${rc} PROPERTIES
        OBJECT_DEPENDS "${files};${PICKER_DIR}/PagePicker.rc")
    target_include_directories(${target} PRIVATE ${icons} ${PICKER_DIR})
endfunction()
