#include "KesmoShared.h"

KesmoSharedResources::KesmoSharedResources() = default;

KesmoSharedResources::~KesmoSharedResources() = default;
