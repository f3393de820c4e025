// The template OCR's whole blackbox table: every family at 200 and 300 dpi
// with every fault, `per` seeded lines each (argument 1, default 20).
#include <cstdio>
#include <cstdlib>

#include "tocr_test_util.h"

int main(int argc, char **argv) {
    using namespace tocrtest;
    const int per = argc > 1 ? std::atoi(argv[1]) : 20;
    RegisterOnce();
    static IL_TEMPLATE_OCR_RESULT res;
    std::printf("%s\n", Header().c_str());
    for (const Family &f : Families())
        for (int dpi : {200, 300}) {
            if (f.set == 5 && dpi != 300) continue;
            Tally faulted;
            for (tocrlines::Fault fault : tocrlines::kFaults) {
                if (f.set == 5 && fault == tocrlines::Fault::Touching) continue;
                Tally t;
                for (int i = 0; i < per; ++i) t.Add(Read(f, Make(f, dpi, fault, uint32_t(1000 + i)), &res));
                if (fault != tocrlines::Fault::Clean) faulted.Add(t);
                std::printf("%s\n", Row(f.name, dpi, tocrlines::FaultName(fault), t).c_str());
            }
            std::printf("%s\n", Row(f.name, dpi, "faulted", faulted).c_str());
            std::fflush(stdout);
        }
    return 0;
}
