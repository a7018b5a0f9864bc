#pragma once
// The driver contract as the program's own files name it: the records of
// internal/driver, brought into namespace brivanta, and the catalogue's
// registration of every table-driven maker.
//
// FIXME: files still including this for the contract include
// internal/driver/driver.h and qualify the names with driver::.
//
// Thread-safety: as internal/driver/driver.h.
#include "internal/driver/driver.h"

namespace brivanta {

using driver::addDriver;
using driver::camAccessory;
using driver::camServer;
using driver::driverDevices;
using driver::driverEnv;
using driver::driverRun;
using driver::driverTable;
using driver::driverTables;
using driver::programDrivers;
using driver::registerDriver;
using driver::savedEntry;
using driver::startDriver;

}  // namespace brivanta
