# GoogleTest from Debian's source package, built for the target.
set(GTEST_SOURCE_DIR /usr/src/googletest/googletest)
if(NOT EXISTS ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SOURCE_DIR} (package googletest)")
endif()
add_library(gtest STATIC ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(gtest PUBLIC ${GTEST_SOURCE_DIR}/include PRIVATE ${GTEST_SOURCE_DIR})
target_compile_definitions(gtest PUBLIC GTEST_HAS_PTHREAD=1)
# Programs built for Windows take the project's main (host/tests/TestMain.cpp):
# it ends only once every thread of the process has begun.
if(WIN32)
    add_library(gtest_main STATIC ${CMAKE_SOURCE_DIR}/host/tests/TestMain.cpp)
    target_include_directories(gtest_main PRIVATE ${CMAKE_SOURCE_DIR})
else()
    add_library(gtest_main STATIC ${GTEST_SOURCE_DIR}/src/gtest_main.cc)
endif()
target_link_libraries(gtest_main PUBLIC gtest)
