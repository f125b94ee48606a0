/*
 * Defines the virtual destructor through which owners delete concrete sources.
 */
#include "frame_source.h"

FrameSource::~FrameSource() = default;
