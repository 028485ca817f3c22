#pragma once
// The three standard streams, made safe before the run opens anything.

namespace peltrix {

// Connects /dev/null to each of descriptors 0, 1 and 2 that is closed.  A
// program started with a standard stream closed (">&-", as cron jobs and
// daemons may start it) would otherwise hand that descriptor to the first
// file it opens, and write the listing or a notice into a data file.  Must
// run before anything else is opened.
void open_standard_streams();

}  // namespace peltrix
