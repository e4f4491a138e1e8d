// SPDX-License-Identifier: MIT
// A dictionary file cut short in place (truncate, or a writer that rewrites
// it) while the server has it mapped: reading a page past its new end
// raises SIGBUS, which would end the process and every answer with it. The
// handler installed here puts a page of zeros where the lost one was, so
// the read goes on (finding nothing that makes sense there), and notes the
// loss; the answer being made then is thrown away for an error, and the
// shelf is looked at again at once, which drops or reopens the dictionary.
#pragma once

// Installs the handler for the whole process (once is enough).
void guard_mapped_pages();

// Whether a mapped page was lost since the last call; the note is cleared.
bool mapped_page_lost();
