// The print capture seen from a test program under Wine. The program runs
// inside host/tests/print/print-capture.sh (CMake: lumora_print_test), which
// starts a private CUPS server with one raw queue, the default printer,
// whose backend writes each job to a file and ghostscript's reading of each
// page beside it. A test prints through GDI as a module would (PrintDlg's
// OK, or CreateDC of Queue()) and then waits for the job:
//
//     PrintCapture capture;
//     ASSERT_TRUE(capture.Ready()) << capture.Error();
//     ... print one document ...
//     PrintedJob job;
//     ASSERT_TRUE(capture.WaitForJob(1, job)) << capture.Error();
//     EXPECT_EQ(job.pages.size(), 2u);   // each page's text, UTF-8
//     EXPECT_EQ(PrintedWords(job.pages[0]), ...);
//
// Jobs are numbered from 1 in the order the server got them.
#pragma once

#include <string>
#include <vector>

struct PrintedJob {
    std::string path;                 // the job's bytes as the queue got them (PostScript)
    std::vector<std::string> pages;   // ghostscript's txtwrite text of each page
};

// The words of a page's text in order: blanks (ghostscript's no-break
// spaces among them), line ends and form feeds part them.
std::vector<std::string> PrintedWords(const std::string& text);

class PrintCapture {
public:
    PrintCapture();
    // The capture's environment is there (the program runs inside the script).
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    const std::string& Queue() const { return queue_; }
    // The jobs folder as a Windows path, with its trailing backslash.
    const std::string& Folder() const { return folder_; }
    // Waits until job n is written whole (a change notification on the
    // folder, not a fixed time), then reads its pages' text. False with
    // Error() when the job does not come within timeoutMs.
    bool WaitForJob(int n, PrintedJob& job, unsigned timeoutMs = 60000);
    // Job n is already there.
    bool HasJob(int n) const;

private:
    bool ready_ = false;
    std::string error_, queue_, folder_;
};
