// Control entries of the test stand-ins for the monitoring programs.
// Tests link the stand-in libraries directly, so the module's own load of the
// same library (by its file name) reaches the same instance and its script.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define FAKE_API __declspec(dllexport)
#else
#define FAKE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Core Temp stand-in ("fnGetCoreTempInfoAlt").
// Every later call copies `size` bytes of `record` to the caller's record and
// returns `result`. Before any script: an all-zero record and false.
FAKE_API void fake_coretemp_script(const void* record, uint32_t size, bool result);
// Each call sleeps this long before answering (a slow source).
FAKE_API void fake_coretemp_set_delay_ms(uint32_t ms);
// Calls made so far.
FAKE_API uint32_t fake_coretemp_calls(void);
// Calls that have started and not yet returned.
FAKE_API uint32_t fake_coretemp_in_progress(void);
// Signs every later answer: each call writes its own sequence number (1, 2,
// ...) as the load of every core, so that a test can tell readings apart.
FAKE_API void fake_coretemp_sign_answers(bool on);

// GPU stand-in ("gettemp").
// Every later call writes min(count, capacity) of `values` and returns `result`.
// Before any script: nothing written, result 0.
FAKE_API void fake_nvsdk_script(const int32_t* values, int32_t count, int32_t result);
FAKE_API void fake_nvsdk_set_delay_ms(uint32_t ms);
FAKE_API uint32_t fake_nvsdk_calls(void);
// Capacity passed by the last call.
FAKE_API int32_t fake_nvsdk_last_capacity(void);
// Signs every later answer: each call writes its own sequence number (1, 2,
// ...) in place of every scripted value.
FAKE_API void fake_nvsdk_sign_answers(bool on);

#ifdef __cplusplus
}
#endif
