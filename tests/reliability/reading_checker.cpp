/*
 * Checks the readings a plugin delivers through host callbacks, event by event. The constructor
 * fills the host_api table with static thunks, which reach the object through the file-wide
 * pointer `active`. emit_thunk unpacks the variadic arguments: a reading's header goes to
 * on_reading, which opens the reading, and each sensor goes to on_sensor, which checks its place,
 * name and signature and closes the reading after the last one. Breaches end in fault(), whose
 * count and texts may be read from other threads.
 */
#include "reading_checker.h"

#include "speedfan_signer.h"

#include <cstdarg>
#include <cstring>

namespace kelvix::test {

namespace {
// The callbacks carry no context argument, so the log, print and emit thunks find their object
// here. They use it without a null check: the checker must outlive the last callback, and a second
// checker would take over the first one's events.
reading_checker* active = nullptr;
}

reading_checker::reading_checker()
{
    active = this;
    api.abi_version = KELVIX_HOST_ABI_VERSION;
    api.log = log_thunk;
    api.print = print_thunk;
    api.check_revision = check_revision_thunk;
    api.emit = emit_thunk;
}

reading_checker::~reading_checker()
{
    active = nullptr;
}

std::vector<std::string> reading_checker::faults() const
{
    std::lock_guard<std::mutex> hold(faults_mutex_);
    return faults_;
}

bool reading_checker::reading_open() const
{
    // The second test is needed: before the first reading both values are 0, so the first test
    // alone would hold.
    return next_index_ <= expected_ && expected_ > 0;
}

void reading_checker::fault(const std::string& what)
{
    // Counted before the limit on texts, so 25 faults give a count of 25 and the first 20 texts.
    ++fault_count_;
    std::lock_guard<std::mutex> hold(faults_mutex_);
    if (faults_.size() < 20)
        faults_.push_back(what);
}

void reading_checker::on_reading(const char* source, std::int32_t count)
{
    if (reading_open())
        fault("reading " + std::string(source) + " began inside reading " + source_);
    source_ = source;
    next_index_ = 1;
    // Both names share one signer, so their readings must follow each other in a single rising
    // sequence of signatures.
    if (source_ == "coretemp" || source_ == "generic") {
        from_ = core_temp;
        expected_ = coretemp_sensors;
    } else if (source_ == "nvgpu") {
        from_ = gpu;
        expected_ = gpu_sensors;
    } else if (source_ == "speedfan") {
        from_ = speedfan;
        expected_ = speedfan_sensors;
    } else {
        fault("reading from unknown source '" + source_ + "'");
    }
    if (count != expected_)
        fault(source_ + " reading with " + std::to_string(count) + " sensors");
    // The announced count sets the length even when it is wrong, so the sensors are then checked
    // against what the header promised.
    expected_ = count;
    ++readings_;
}

bool reading_checker::expected(signer from, std::int32_t index, double temperature, double load, std::string& name,
                               double& signature) const
{
    // The stand-ins sign each answer with its sequence number: GPU values,
    // Core Temp loads, SpeedFan's temperatures (with the sensor's index in
    // the hundredths). Every sensor of one reading carries the same one.
    switch (from) {
    case gpu:
        name = "GPU " + std::to_string(index - 1);
        signature = temperature;
        return load == 0;
    case speedfan: {
        name = "speedfan_" + std::to_string(index);
        std::uint64_t record = 0;
        int sensor = 0;
        // A temperature of 7.03 gives 703 hundredths, hence record 7 and sensor 3, and passes only
        // at index 3.
        const bool signed_value = speedfan_signature_of(temperature, record, sensor);
        signature = static_cast<double>(record);
        return signed_value && sensor == index && load == 0;
    }
    default:
        name = "core " + std::to_string(index);
        signature = load;
        return true;
    }
}

void reading_checker::on_sensor(const char* name, double temperature, double load, std::int32_t index)
{
    // A misplaced sensor does not advance next_index_: if 3 comes where 2 is due, 2 stays due.
    if (!reading_open() || index != next_index_) {
        fault("sensor " + std::to_string(index) + " (" + name + ") out of place in " + source_);
        return;
    }
    std::string expected_name;
    double signature = 0;
    if (!expected(from_, index, temperature, load, expected_name, signature))
        fault("sensor " + std::to_string(index) + " of " + source_ + " holds " + std::to_string(temperature) + ", " +
              std::to_string(load) + ": no answer of its stand-in");
    if (name != expected_name)
        fault("sensor " + std::to_string(index) + " of " + source_ + " named '" + std::string(name) + "', not '" +
              expected_name + "'");
    // Signatures may skip but not repeat or fall: after 4, a 6 passes while 4 or 3 is a fault. The
    // later sensors must then match the first.
    if (index == 1) {
        if (signature <= last_signature_[from_])
            fault(source_ + " reading " + std::to_string(signature) + " delivered after reading " +
                  std::to_string(last_signature_[from_]) + " of its stand-in (twice, or out of order)");
        last_signature_[from_] = signature;
        signature_ = signature;
    } else if (signature != signature_) {
        fault("sensor " + std::to_string(index) + " of " + source_ + " reading " + std::to_string(signature_) +
              " carries " + std::to_string(signature));
    }
    // With three sensors the third makes next_index_ 4, and the zero closes the reading.
    if (++next_index_ > expected_)
        expected_ = 0;
}

std::int32_t KELVIX_ABI reading_checker::log_thunk(std::int32_t level, const char* text)
{
    if (level == 2 && std::strcmp(text, "kelvix plugin: warning: temperature queue is full!") == 0)
        ++active->warnings_;
    else
        active->fault(std::string("log ") + std::to_string(level) + " " + text);
    return 0;
}

std::int32_t KELVIX_ABI reading_checker::print_thunk(const char* format, ...)
{
    if (std::strcmp(format, "kelvix plugin: invalid interface: %s") != 0)
        active->fault(std::string("print ") + format);
    ++active->messages_;
    return 0;
}

bool KELVIX_ABI reading_checker::check_revision_thunk(const interface_revision*)
{
    return true;
}

std::int32_t KELVIX_ABI reading_checker::emit_thunk(std::int32_t number, const char* types, ...)
{
    if (active->work_per_event.count() != 0) {
        const auto until = std::chrono::steady_clock::now() + active->work_per_event;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    va_list arguments;
    va_start(arguments, types);
    // The type string is compared before any va_arg, because fetching an argument as the wrong
    // type is undefined. Floats arrive as double through the ellipsis.
    if (number == KELVIX_EVENT_READING && std::strcmp(types, "sd") == 0) {
        const char* source = va_arg(arguments, const char*);
        const std::int32_t count = va_arg(arguments, int);
        active->on_reading(source, count);
    } else if (number == KELVIX_EVENT_SENSOR && std::strcmp(types, "sffd") == 0) {
        const char* name = va_arg(arguments, const char*);
        const double temperature = va_arg(arguments, double);
        const double load = va_arg(arguments, double);
        const std::int32_t index = va_arg(arguments, int);
        active->on_sensor(name, temperature, load, index);
    } else {
        active->fault("event " + std::to_string(number) + " " + types);
    }
    va_end(arguments);
    return 0;
}

} // namespace kelvix::test
