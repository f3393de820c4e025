// Start-up steps of the desktop application that need no user interface.
#pragma once

#include <QString>

class QSharedMemory;

namespace folivant {

// The home folder: the password-database entry of the real user, or the
// test setting FOLIVANT_TEST_HOME when it is set.
QString homeFolder();

// Takes the single-instance segment (key "Folivant", or FOLIVANT_TEST_INSTANCE_KEY);
// releases a segment left by a dead instance first. False when another instance runs.
bool takeSingleInstance(QSharedMemory& segment);

// Empties <home>/Folivant/ScanDoc and makes it and its quickScan folder again.
void prepareScanFolders(const QString& home);

// "en_US", "zh_CN" or "zh_TW" for a system locale name; English for any other.
QString chooseLocale(const QString& systemName);

}  // namespace folivant
