#pragma once

#include <nlohmann/json.hpp>

#include <QMap>
#include <QString>

#include <exception>

namespace kestrovan {

class NativeCallError;

// Labels of events captured in the editor's own code.
inline constexpr const char* kUiCaptureLayer = "ui_code";
inline constexpr const char* kUiPlatform = "native";
inline constexpr const char* kToolkitMechanism = "qt_event";
// What stands in for every exception message.
inline constexpr const char* kOmittedMessage = "[message omitted for privacy]";

// No diagnostic event leaves the editor as it was captured: these rebuild it from allow-lists, so
// paths, user and project names and error messages never reach the crash-reporting service. Tag
// maps are JSON objects of texts in insertion order. All are pure and never fail on odd values.

// The event rebuilt from its allowed parts ("native_stack" events go to the native allow-list).
nlohmann::ordered_json sanitizeDiagnosticEvent(const nlohmann::ordered_json& event);

// The allowed context tags of `tags`, in the allow-list's order.
nlohmann::ordered_json sanitizeContextTags(const nlohmann::ordered_json& tags);
nlohmann::ordered_json sanitizeContextTags(const QMap<QString, QString>& tags);

// The allow-list of a failed channel call's details (also applied to every event's tags).
nlohmann::ordered_json sanitizePlatformFailureDetails(const nlohmann::ordered_json& details);
// The allowed details of a failed channel call.
nlohmann::ordered_json platformFailureDetails(const NativeCallError& error);

// Tags that describe a failure without its message (reason, stage, OS error code ...).
nlohmann::ordered_json failureDetailTags(const std::exception_ptr& error);

// Steps of the event filter.
nlohmann::ordered_json sanitizeStackTrace(const nlohmann::ordered_json& stackTrace);
nlohmann::ordered_json sanitizeCodeName(const nlohmann::ordered_json& value);
// "package:kestrovan/<path>" references of a frame, or null.
nlohmann::ordered_json sourceReference(const nlohmann::ordered_json& frame);

}  // namespace kestrovan
