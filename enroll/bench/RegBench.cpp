// The registration exchange on loopback: RegSendInternet from its start to
// the parsed reply, 20 times against the test server (run inside
// enroll/tests/regserver.py); prints the median and writes the request body
// to <server folder>\request.bin for the same exchange by curl.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "enroll/RegInternet.h"
#include "enroll/RegStore.h"
#include "enroll/tests/EnrollKit.h"

int main() {
    if (!RegServer::Available()) {
        fprintf(stderr, "run inside regserver.py\n");
        return 2;
    }
    ResetCorvaneKeys();
    SeedRegistrant();
    RegServer::UseUrl(RegServer::Url());
    RegServer::Answer(R"("fields": [["S", 215, "DONE"], ["S", 213, "1234567890123"]])");
    HINSTANCE self = GetModuleHandleW(nullptr);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int done = RegSendInternet(self, nullptr);
        QueryPerformanceCounter(&end);
        if (!done) {
            fprintf(stderr, "exchange %d failed: %lu\n", i, RegGetError());
            return 1;
        }
        if (i > 0)   // the first one loads WinInet
            ms.push_back(1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart);
    }
    std::sort(ms.begin(), ms.end());
    printf("RegSendInternet median of %zu: %.2f ms (min %.2f, max %.2f)\n", ms.size(), (ms[9] + ms[10]) / 2, ms[0],
           ms.back());
    TLMemStream request{};
    TLMessage* message = TLCreate(kTLModeWrite, &kTLMemStreamOps, &request, nullptr, nullptr);
    RegBuildRequest(self, message);
    TLWrite(message);
    char folder[1024];
    GetEnvironmentVariableA("LUMORA_REGSERVER_DIR", folder, sizeof folder);
    std::string path = std::string("Z:") + folder + "/request.bin";
    std::ofstream(path, std::ios::binary).write(request.buffer, request.count);
    TLDestroy(message);
    TLMemStreamFree(&request);
    ResetCorvaneKeys();
    return 0;
}
