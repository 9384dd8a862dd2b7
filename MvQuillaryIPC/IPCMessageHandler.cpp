#include "IPCMessageHandler.h"

IPCMessageHandler::IPCMessageHandler(QObject* parent) : QObject(parent) {}

IPCMessageHandler::~IPCMessageHandler() = default;
