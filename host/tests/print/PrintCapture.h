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
//     EXPECT_EQ(job.spans[0][0].left, 18);   // where a run of text is
//     EXPECT_EQ(job.pictures[0].At(x, y), 0); // black there
//
// Jobs are numbered from 1 in the order the server got them.
#pragma once

#include <string>
#include <vector>

// A run of text as ghostscript places it: x from the page's left edge, y of
// its baseline from the top, both in points (whole numbers); text in UTF-8.
struct PrintedSpan {
    int left = 0, right = 0, baseline = 0;
    std::string text;
};

// A page rendered at 72 dots per inch: grey levels, rows from the top.
struct PrintedPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;
    unsigned char At(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

struct PrintedJob {
    std::string path;                            // the job's bytes as the queue got them (PostScript)
    std::vector<std::string> pages;              // ghostscript's txtwrite text of each page
    std::vector<std::vector<PrintedSpan>> spans; // each page's text runs, in ghostscript's order
    std::vector<PrintedPicture> pictures;        // each page rendered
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
