/*
 * Gives the abstract task base its parentless constructor and out-of-line destructor.
 */
#include "QuillaryServiceTask.h"

QuillaryServiceTask::QuillaryServiceTask() : QObject(nullptr) {}

QuillaryServiceTask::~QuillaryServiceTask() = default;
