// SPDX-License-Identifier: MIT
#include "page_fault.h"

#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Signal handlers share nothing else with the program.
volatile sig_atomic_t page_lost = 0;
uintptr_t page_size = 4096;

void on_bus_error(int, siginfo_t* info, void*) {
    // Only a page of a mapped file past its end is put right; any other bus
    // error is the program's own, and the default action ends it when the
    // instruction runs again.
    if (info->si_code == BUS_ADRERR && info->si_addr) {
        auto const page = reinterpret_cast<uintptr_t>(info->si_addr) & ~(page_size - 1);
        void* const zeros = mmap(reinterpret_cast<void*>(page), page_size, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            page_lost = 1;
            return;
        }
    }
    signal(SIGBUS, SIG_DFL);
}

} // namespace

void guard_mapped_pages() {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

bool mapped_page_lost() {
    bool const lost = page_lost != 0;
    page_lost = 0;
    return lost;
}
