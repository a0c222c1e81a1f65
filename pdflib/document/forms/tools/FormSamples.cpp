// pdflib-form-samples DIR [--bench PARENTS KIDS]: writes the form kit's
// sample forms into DIR (the peer checks' inputs and the tree fuzz
// target's seeds), or with --bench only the benchmark's form, bench.pdf.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/document/forms/tests/FormKit.h"

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 5 && strcmp(argv[2], "--bench") == 0)) {
        fprintf(stderr, "usage: pdflib-form-samples DIR [--bench PARENTS KIDS]\n");
        return 1;
    }
    const std::string dir = argv[1];
    try {
        if (argc == 5) {
            PdfBuilder::WriteFile(dir + "/bench.pdf", FormKitBenchDocument(atoi(argv[3]), atoi(argv[4])));
            return 0;
        }
        for (const FormKitSample& sample : FormKitSamples())
            PdfBuilder::WriteFile(dir + "/" + sample.name + ".pdf", sample.file);
    } catch (const std::exception& e) {
        fprintf(stderr, "pdflib-form-samples: %s\n", e.what());
        return 2;
    }
    return 0;
}
