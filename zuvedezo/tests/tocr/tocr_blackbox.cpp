// The template OCR's whole blackbox table: every family at 200 and 300 dpi
// with every fault, `per` seeded lines each (argument 1, default 20).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tocr_test_util.h"

// The number of arguments picks the mode, and the tests run from most arguments to fewest, because
// five arguments would also satisfy the test for four.
int main(int argc, char **argv) {
    using namespace tocrtest;
    // Text that is not a number gives 0, so no lines are read and the table rows print zero
    // percentages. In the image mode the same argument is the seed instead.
    const int per = argc > 1 ? std::atoi(argv[1]) : 20;
    RegisterOnce();
    // Shared by the modes below. Read clears it before each use, but the image mode calls the slot
    // directly and depends on static storage starting at zero.
    static IL_TEMPLATE_OCR_RESULT res;
    if (argc > 4) {  // <seed> <family> <fault> <png>: the straightened line with its text-line box
        for (const Family &f : Families())
            for (tocrlines::Fault fault : tocrlines::kFaults) {
                if (std::strcmp(f.name, argv[2]) || std::strcmp(tocrlines::FaultName(fault), argv[3])) continue;
                const Sample s = Make(f, 300, fault, uint32_t(std::atoi(argv[1])));
                IL_IMAGE img = ToImage(s.line);
                IL_Save((std::string(argv[4]) + ".in.png").c_str(), IL_FORMAT_PNG, nullptr, img, nullptr, nullptr);
                IL_TEMPLATE_OCR_PARAM req{};
                req.minSize = 2, req.maxAspect = 1.3f, req.kind = f.kind, req.withImages = 1, req.deskew = 1;
                const int rc = Slot151()(img, &res, &req, 0);
                std::printf("rc %d count %d\n", rc, res.count);
                if (res.lineImage) IL_Save(argv[4], IL_FORMAT_PNG, nullptr, res.lineImage, nullptr, nullptr);
                // The line image belongs to the result, so it must be saved before this call
                // releases it.
                Slot158()(&res);
                IL_FreeImage(img);
            }
        return 0;
    }
    if (argc > 3) {  // <per> <family> <fault>: what each line read
        for (const Family &f : Families())
            for (tocrlines::Fault fault : tocrlines::kFaults) {
                if (std::strcmp(f.name, argv[2]) || std::strcmp(tocrlines::FaultName(fault), argv[3])) continue;
                // Seeds start at 1000 as in the table, so line i here is the same as line i behind
                // the 300 dpi row.
                for (int i = 0; i < per; ++i) {
                    std::string shown;
                    Read(f, Make(f, 300, fault, uint32_t(1000 + i)), &res, &shown);
                    std::printf("%s\n", shown.c_str());
                }
            }
        return 0;
    }
    std::printf("%s\n", Header().c_str());
    for (const Family &f : Families())
        for (int dpi : {200, 300}) {
            // Make renders code lines at 300 whatever dpi it is given, so a 200 dpi row would
            // repeat the same images under a wrong label.
            if (f.set == 5 && dpi != 300) continue;
            Tally faulted;
            for (tocrlines::Fault fault : tocrlines::kFaults) {
                if (f.set == 5 && fault == tocrlines::Fault::Touching) continue;
                Tally t;
                for (int i = 0; i < per; ++i) t.Add(Read(f, Make(f, dpi, fault, uint32_t(1000 + i)), &res));
                // The summary row leaves out the clean lines.
                if (fault != tocrlines::Fault::Clean) faulted.Add(t);
                std::printf("%s\n", Row(f.name, dpi, tocrlines::FaultName(fault), t).c_str());
            }
            std::printf("%s\n", Row(f.name, dpi, "faulted", faulted).c_str());
            // Finished rows stay visible when output goes to a pipe and a later family crashes.
            std::fflush(stdout);
        }
    return 0;
}
