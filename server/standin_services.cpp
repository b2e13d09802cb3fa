/*
 * Builds the services in a fixed order and hands their ownership to the caller in one vector. Two
 * of them depend on others: the AI services share one library by reference, and the pages service
 * reads the updates service's configuration through a callback.
 */
#include "server/standin_services.h"

#include "server/ai_library.h"
#include "server/ai_music_service.h"
#include "server/ai_text_service.h"
#include "server/analytics_service.h"
#include "server/crash_service.h"
#include "server/map_tile_service.h"
#include "server/standin_app.h"
#include "server/updates_service.h"

namespace kestrovan::standin {

std::vector<std::unique_ptr<StandinService>> makeServices(const ServiceContext& context) {
    std::vector<std::unique_ptr<StandinService>> services;
    services.push_back(std::make_unique<AnalyticsService>(context));
    auto updates = std::make_unique<UpdatesService>(context);
    // Taken before the move, which leaves `updates` empty. The object itself stays where it is,
    // even when the vector grows, so the callback below can hold this pointer.
    UpdatesService* updatesService = updates.get();
    services.push_back(std::move(updates));
    services.push_back(std::make_unique<CrashService>(context));
    services.push_back(std::make_unique<MapTileService>(context));
    // The library outlives the two services that share it: it is owned by a service of its own.
    struct LibraryHolder : StandinService {
        explicit LibraryHolder(const DataFolder& folder) : library(folder) {}
        // The base class demands this method, but the holder only owns the library and answers no
        // requests.
        void registerRoutes(StandinHttpServer&) override {}
        AiLibrary library;
    };
    auto holder = std::make_unique<LibraryHolder>(context.folder);
    AiLibrary& library = holder->library;
    services.push_back(std::make_unique<AiTextService>(context, library));
    services.push_back(std::make_unique<AiMusicService>(context, library));
    services.push_back(std::move(holder));  // destroyed after its users
    services.push_back(std::make_unique<PagesService>(context, [updatesService] { return updatesService->configuration(); }));
    return services;
}

}  // namespace kestrovan::standin
