// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The test corpus in the byte forms a source comes in.
std::vector<std::string> fuzz_seeds();
