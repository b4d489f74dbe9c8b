// GPU temperatures from the open GPU drivers' hwmon devices.
#pragma once

#include "sensor_tree.h"

#include "kelvix_contracts/sensor_description.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvix::providers {

bool is_gpu_driver(const std::string& name); // amdgpu, radeon, nouveau

// One value per awake GPU, in whole degrees Celsius, from its first
// temperature channel (amdgpu: "edge"), in device order. Runtime-suspended
// GPUs are left out: reading them would wake them.
std::vector<std::int32_t> gpu_temperatures(const std::vector<hwmon_device>& devices);

// What those values are, slot by slot, with the GPUs' other channels
// (amdgpu's junction and memory) as extras.
sensor_description describe_gpu_temperatures(const std::vector<hwmon_device>& devices, std::size_t capacity);

} // namespace kelvix::providers
