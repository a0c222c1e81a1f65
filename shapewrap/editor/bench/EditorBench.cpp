// The editor's frame time: a 100-step trackball drag in the manipulate view
// over a sphere and a box, each step a posted move; the time from posting
// it to the end of the view's repaint (the module stamps it), averaged.
// Target: one 60 Hz frame, 16.7 ms.
//
//     shapewrap_editor_bench [steps] [repetitions]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/bench/Seconds.h"
#include "host/tests/EditorDriver.h"
#include "host/tests/Harness.h"

namespace {

// The driver gets a script before harness.Run opens the editor; the script draws two shapes,
// changes the view mode and drags, leaving its results in main's locals, which are read after
// driver.Finish. Fit turns image pixels into client points, so the drags reach the same places in
// the picture whatever the view's size. A repaint that does not come, or a camera pose that stays
// the same, ends the run with 1 and no figures.
POINT Fit(EditorDriver& e, double x, double y)
{
    // The 512-pixel image in the view at the view's fit.
    const double zoom = e.Query(kQueryZoom);
    RECT client;
    GetClientRect(e.View(), &client);
    // Rounds the scaled size up to whole pixels. At zoom 0.5 the picture is 256 wide, so in a
    // 400-pixel client it starts at 72 and x 60 maps to 72 + 30 = 102; a picture wider than the
    // client starts at 0.
    const int zoomed = (int)(512 * zoom + 0.999999);
    const int originX = client.right > zoomed ? (client.right - zoomed) / 2 : 0;
    const int originY = client.bottom > zoomed ? (client.bottom - zoomed) / 2 : 0;
    return {originX + (LONG)(x * zoom), originY + (LONG)(y * zoom)};
}

}  // namespace

int main(int argc, char** argv)
{
    // The floor of 1 keeps the later division by steps valid. Text that is no number reads as 0
    // and so becomes 1, not the default.
    const int steps = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int repetitions = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    ModuleHarness harness("shapewrap.dll");
    if (!harness.Loaded()) {
        fprintf(stderr, "%s\n", harness.Error().c_str());
        return 1;
    }
    HostImage image = MakeRgb(512, 512);
    std::vector<double> means;
    std::string pose;
    bool poseMoved = false;
    bool failed = false;
    DialogDriver driver;
    void* module = harness.Module().Handle();
    driver.Script([&](DialogDriver& d) {
        EditorDriver e(d, module);
        if (!e.HasSeam() || !e.WaitForEditor()) {
            failed = true;
            return;
        }
        struct CloseOnFailure {
            HWND window;
            ~CloseOnFailure()
            {
                if (IsWindow(window))
                    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        } closer{e.Main()};
        e.Char(L'n');
        e.Drag(e.View(), Fit(e, 60, 60), Fit(e, 450, 256));
        e.Char(L'm');
        e.Drag(e.View(), Fit(e, 180, 380), Fit(e, 330, 480));
        e.Command(124);
        e.Char(L'r');
        // Fetched after the mode command, since the moves must go to the view that is current from
        // then on.
        HWND view = e.View();
        pose = e.QueryText(kQueryCameraPose);
        for (int r = 0; r < repetitions; ++r) {
            const POINT start = Fit(e, 256, 256);
            e.Press(view, start);
            double total = 0;
            int painted = 0;
            for (int i = 1; i <= steps; ++i) {
                const POINT p = {start.x + i, start.y + i / 2};   // every step moves
                // Read before the post, so that even an immediate repaint counts as a new one.
                const double paints = e.Query(kQueryViewPaints);
                const double t0 = Seconds();
                PostMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y));
                if (!d.WaitUntil([&] { return e.Query(kQueryViewPaints) > paints; }, "the view repainted"))
                    break;
                // Takes the module's stamp, not the moment the wait noticed the repaint, so
                // polling delay stays out of the figure. Both times must come from one clock.
                total += e.Query(kQueryLastPaintEnd) - t0;
                ++painted;
                e.Settle();
            }
            if (painted != steps)
                failed = true;
            e.Release(view, start);
            means.push_back(total / steps * 1000);
        }
        poseMoved = e.QueryText(kQueryCameraPose) != pose;
        e.Char(27);
    });
    RunOptions options;
    options.showDialog = true;
    const RunReport report = harness.Run(image, options);
    const bool scripted = driver.Finish();
    if (failed || !scripted || means.empty()) {
        fprintf(stderr, "the editor did not run (result %d)\n", report.result);
        return 1;
    }
    if (!poseMoved) {
        fprintf(stderr, "the trackball did not turn the camera\n");
        return 1;
    }
    // Sorted for the minimum, median and maximum; with an even count the median is the upper of
    // the middle two, index 2 of 4.
    std::sort(means.begin(), means.end());
    printf("trackball drag, %d steps, sphere and box, 512 x 512: mean ms per step from posted move to repainted "
           "view: min %.2f median %.2f max %.2f (target 16.7)\n",
           steps, means.front(), means[means.size() / 2], means.back());
    return 0;
}
