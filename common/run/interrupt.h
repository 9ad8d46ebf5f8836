// Interrupts and floating-point errors.
//
// Handlers only raise flags. Outside the iteration loops, checkinterrupt() (called while
// waiting for console input and in long loops) ends the run through fatalexit with the
// interrupt's message. Inside an iteration loop the first Ctrl-C only sets stopasked; the
// loop then calls askstopiter().
#pragma once
#include <csignal>
#include <cstdio>

namespace veq {

extern volatile std::sig_atomic_t stopasked;
extern volatile std::sig_atomic_t pendingsignal;
extern int kbstop;
extern int kbstop2;
// Called when the user chooses to stop iterating: the program zeroes its later engines'
// iteration limits (and raises its own stop flags) here.
extern void (*onkbstop)();

// A text record of the run other than the listing (the statistics file of a build): an
// interrupt discards it, so that the record of the last complete run stays in place, and raises
// runrecorddiscarded (its owner then leaves it alone).
extern std::FILE* runrecord;
extern bool runrecorddiscarded;
// Discards the run record, if any, as an interrupt does.
void discardrunrecord();

// Installs the handlers of SIGFPE, SIGINT, SIGQUIT (Ctrl-Break), SIGTERM and SIGHUP.
void installhandlers();
// SIGINT during iterations: only sets stopasked (a second Ctrl-C ends the run).
void installiterbreak();
// Ends the run with code 100 and the interrupt's message when a signal is pending; the message
// also ends the open listing, which the exit sequence then puts in place.
void checkinterrupt();
// "Enter 0 to stop iterating, 1 to exit now": 0 stops the iterations, 1 ends the run (code 0).
// With no console to answer (standard input closed or at its end) the Ctrl-C ends the run with
// its interrupt message and code 100.
void askstopiter();

// Message lines of a floating-point error subcode (129..139); nullptr when it has none.
// resumable is set for denormal operand (130) and underflow (133).
const char* fpemessage(int subcode, bool& resumable);
// Subcode of a Linux SIGFPE si_code.
int fpesubcode(int sicode);
// Message of an interrupting signal ("Program interrupted by Ctrl-C", ...), nullptr otherwise.
const char* breakmessage(int sig);

}  // namespace veq
