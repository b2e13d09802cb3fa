#pragma once

#include "server/accounts.h"
#include "server/data_folder.h"
#include "server/standin_options.h"

#include <memory>
#include <vector>

namespace kestrovan::standin {

class StandinService;

// What the services share: the folder, the options, the accounts (for bearer checks), the folder's
// secret key (download and form signatures), the crash key and the base URL.
struct ServiceContext {
    const DataFolder& folder;
    const StandinOptions& options;
    Accounts& accounts;
    QByteArray secretKey;
    QString crashKey;
    QString baseUrl;
    QObject* owner;
};

std::vector<std::unique_ptr<StandinService>> makeServices(const ServiceContext& context);

}  // namespace kestrovan::standin
