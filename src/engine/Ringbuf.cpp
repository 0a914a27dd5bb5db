#include "engine/Ringbuf.h"

#include "engine/Srchdef.h"

// The two rings of the search, compiled once here.
template class TRingBufferPtr<TFoundInfo>;
template class TRingBufferPtr<TFileInfo>;
