/*
 * Runs the SQL behind the transaction and savepoint guards. Each guard holds a connection pointer
 * that is cleared when its commit or release succeeds; a pointer still set at destruction means
 * the work must be undone, unless SQLite's autocommit state shows that no transaction is left.
 */
#include "store/transaction.h"

#include <string_view>

#include "store/connection.h"

namespace varnelo::store {

namespace {

// Every savepoint has this name: SQLite undoes and releases the latest of a
// name, which is the innermost guard's.
constexpr std::string_view kOpenSavepoint = "SAVEPOINT nested";
// Undoes the changes but leaves the savepoint on SQLite's stack, which is why the destructor
// releases it afterwards.
constexpr std::string_view kUndoSavepoint = "ROLLBACK TO nested";
constexpr std::string_view kReleaseSavepoint = "RELEASE nested";

std::string_view beginStatement(Transaction::Behaviour behaviour) {
    switch (behaviour) {
    case Transaction::Behaviour::Immediate: return "BEGIN IMMEDIATE";
    case Transaction::Behaviour::Exclusive: return "BEGIN EXCLUSIVE";
    case Transaction::Behaviour::Deferred: break;
    }
    return "BEGIN";
}

// SQLite switches autocommit off at BEGIN and back on when the transaction ends, also when it
// rolls back by itself.
bool inTransaction(Connection& connection) { return sqlite3_get_autocommit(connection.handle()) == 0; }

}  // namespace

Result<Transaction, StoreError> Transaction::begin(Connection& connection, Behaviour behaviour) {
    if (auto begun = connection.run(beginStatement(behaviour)); !begun) return begun.error();
    return Transaction(connection);
}

Transaction::~Transaction() {
    if (isOpen()) (void)connection_->run("ROLLBACK");
}

Result<void, StoreError> Transaction::commit() {
    auto committed = connection_->run("COMMIT");
    // A failed COMMIT keeps the pointer, so the destructor still rolls back.
    if (committed) connection_ = nullptr;
    return committed;
}

// The null test comes first because inTransaction() dereferences the connection.
bool Transaction::isOpen() const { return connection_ != nullptr && inTransaction(*connection_); }

Result<Savepoint, StoreError> Savepoint::open(Connection& connection) {
    if (auto opened = connection.run(kOpenSavepoint); !opened) return opened.error();
    return Savepoint(connection);
}

Savepoint::~Savepoint() {
    // A transaction that SQLite rolled back took the savepoint with it.
    if (connection_ == nullptr || !inTransaction(*connection_)) return;
    (void)connection_->run(kUndoSavepoint);
    (void)connection_->run(kReleaseSavepoint);
}

Result<void, StoreError> Savepoint::release() {
    auto released = connection_->run(kReleaseSavepoint);
    if (released) connection_ = nullptr;
    return released;
}

}  // namespace varnelo::store
