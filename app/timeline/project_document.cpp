/*
 * Finds an asset by scanning the document's shared list.
 */
#include "app/timeline/project_document.h"

namespace kestrovan {

const MediaAsset* ProjectDocument::assetById(const QString& assetId) const {
    // A default-constructed document has a null list.
    if (!assets) return nullptr;
    for (const MediaAsset& asset : *assets)
        if (asset.assetId == assetId) return &asset;
    return nullptr;
}

}  // namespace kestrovan
