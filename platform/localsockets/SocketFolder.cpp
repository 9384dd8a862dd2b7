#include "localsockets/SocketFolder.h"

#include "files/OwnedFolder.h"
#include "roots/KnownFolders.h"


namespace {

OwnedFolder::Access accessOf(SocketFolder::Scope scope) {
    return scope == SocketFolder::Scope::Service ? OwnedFolder::Access::OthersMayEnter : OwnedFolder::Access::Private;
}

}  // namespace

QString SocketFolder::pathOf(Scope scope) {
    return scope == Scope::Service ? KnownFolders::runFolder() : KnownFolders::userRunFolder();
}

bool SocketFolder::isTrusted(Scope scope, QString* why) { return OwnedFolder::isTrusted(pathOf(scope), accessOf(scope), why); }

SocketFolder::Status SocketFolder::prepare(Scope scope, QString* note) {
    switch (OwnedFolder::prepare(pathOf(scope), accessOf(scope), note)) {
    case OwnedFolder::Status::Ready: return Status::Ready;
    case OwnedFolder::Status::Replaced: return Status::Replaced;
    default: return Status::Refused;
    }
}
