#pragma once
// Service is one HomeKit service of an accessory.
//
// FIXME: a placeholder until the accessory server brings the service model
// (type, instance id, characteristics); nothing reads it yet.
namespace pellow::hap {

struct Service {};

}  // namespace pellow::hap
