#pragma once

#include "app/update_sequence.h"

#include <string>

namespace fwup {

class TransportDriver;

// How a run ended, in words, by its exit code ("updated", "downgrade refused", ...).
std::string resultText(int code);

// The update phase job `jobCode` stands for ("erase", "program", "verify", "finish"); "" for
// the other jobs.
std::string phaseName(int jobCode);

// The class of a run's result for scripts: the exit code, with a cancel counted as a failure.
int resultClass(int code);

// The run's result for the person and for scripts: resultText, then why nothing could be updated
// or the failed job's own message, and what an interrupted write left.
std::string resultMessage(int code, const UpdateSequence::UpdateReport& update,
                          const TransportDriver* driver);

} // namespace fwup
