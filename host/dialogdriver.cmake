# The dialog driver's own test: a dialog from the test's resources driven
# from a second thread, no module involved.
lumora_test(dialogdriver_tests
    SOURCES tests/DialogDriverTest.cpp tests/DialogDriverTest.rc
    LIBS lumora_harness)
