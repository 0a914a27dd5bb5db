#include "engine/Ringbuf.h"

#include "engine/Srchdef.h"

// The two rings of the search, compiled once here.
template class TRingBufferPtr<TFoundBatch>;
template class TRingBufferPtr<TFileInfo>;
