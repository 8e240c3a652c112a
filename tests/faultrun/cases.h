#pragma once

// The scripted cases: faults two devices met on one drive, each a script over real device processes.

#include <QString>
#include <QStringList>

#include <map>

namespace kelpbox::faultrun {

// By name, each a list of script lines (see Run::scriptLine).
extern const std::map<QString, QStringList> kCases;

} // namespace kelpbox::faultrun
