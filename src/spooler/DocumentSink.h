// Where a document for a printer goes as it is made: a spooler job's open document in the worker,
// the pipe to the worker in the renderer.
#pragma once

#include <cstddef>

class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // The next bytes of the document. 1 when taken, 0 once the document cannot go on.
    virtual int writeDocument(const void* data, size_t size) = 0;
};
