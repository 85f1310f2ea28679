// The PDF form of a page stream, for queues that take neither PWG nor Apple raster.
#pragma once

#include <memory>

#include "render/PageStream.h"

std::unique_ptr<PageStream> MakePdfPageStream(const PageGeometry& geometry, DocumentSink& sink);
