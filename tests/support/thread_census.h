// Which tests start a thread, or run the engine in another process: the ThreadSanitizer
// stage runs exactly their suites, so a new test of a threaded module cannot be left out.
// A test program run with KAVRIN_THREAD_CENSUS=FILE appends to FILE, at the end of every
// such test, the name of its suite (CTest runs one test a process).
#pragma once

// The test starts the engine somewhere else: a program, a forked child.
void census_mark();
// Adds the listener that writes the census; called once by the test main.
void census_install();
