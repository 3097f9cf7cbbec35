// The desktop window (sessions screen): how it runs the session runner, and its control ids.
#pragma once

#include <functional>

#include "config/app_config.h"
#include "platform/legacy_names.h"

namespace kelu::ui {

// How the screen runs the session runner on its worker thread. The program fills it with its
// runner; the screen only starts, stops and joins the worker.
struct SessionRunnerHooks {
    // Runs the runner on the calling thread with its own settings until it is asked to stop
    // (or ends by itself); returns its result.
    std::function<int(config::AppConfig)> run;
    // Asks a running runner to stop; returns whether a stop had already been requested.
    std::function<bool()> request_stop;
};

// Control ids, for the program's own look-ups and for tests.
enum SessionsControlId : int {
    kSaveButtonId = 111,
    kConnectButtonId = 112,
    kCancelButtonId = 114,
    kCopyButtonId = 115,
    kOwnIdDisplayId = 118,
    kFingerprintDisplayId = 120,  // this device's fingerprint, under its Kelu ID
    kForgetDeviceButtonId = 121,  // clears the pinned key of the remote ID in the box
    kStatusLineId = 119,          // how an outgoing connection is going, beside the bottom buttons
    kRemoteIdBoxId = 106,
    kQualityListId = 128,
    kFirstTileId = 200,  // tiles 200..203
    kDirectLanCheckId = 3001,
    kLocalPortBoxId = 3002,
    kUseRelayCheckId = 3003,
    kRelayAddressBoxId = 3004,
    kRelaySignalingPortBoxId = 3012,
    kRelayUdpPortBoxId = 3013,
    kRelayVideoPortBoxId = 3014,
    kFirstPolicyRadioId = 6001,  // policies 0..2 are 6001..6003
    kSetPasswordButtonId = 6004,
    kRemovePasswordButtonId = 6005,
    kOpenAccessNoteId = 6006,
    kConnectionPasswordBoxId = 6020,
};

inline constexpr const wchar_t* kSessionsWindowClass = platform::kSettingsWindowClass;

}  // namespace kelu::ui
