#pragma once

namespace kestrovan {

// What the editing state needs of the application's telemetry state: a reset when a new project is
// created (extraction runs, loaded datasets and the active asset are forgotten).
class ProjectTelemetryReset {
public:
    virtual ~ProjectTelemetryReset() = default;
    virtual void resetForProject() = 0;
};

}  // namespace kestrovan
