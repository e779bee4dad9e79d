#pragma once

#include <utility>

#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store {

class Connection;

// An explicit transaction for work of several statements, rolled back when
// the guard goes without a successful commit: on an early return, a failure
// or an exception alike. Its statements are the connection's prepared ones,
// so beginning one parses nothing after the first time.
class Transaction {
public:
    // When the transaction takes its locks.
    enum class Behaviour {
        // The read lock at the first read, the write lock at the first write:
        // for reads, which then never keep a writer out.
        Deferred,
        // The write lock at once, so that the busy wait applies to it; a
        // deferred transaction that upgrades later can fail at once instead.
        // Readers still read until the commit.
        Immediate,
        // The write lock at once, and no other connection reads until the end.
        Exclusive,
    };

    static Result<Transaction, StoreError> begin(Connection& connection, Behaviour behaviour);
    Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // A commit that fails (another program reads on past the busy wait)
    // leaves the transaction open, to the guard, which rolls it back.
    Result<void, StoreError> commit();

    // False once SQLite has rolled the whole transaction back by itself, as
    // it does on some failures (a full disk, an I/O error, RAISE(ROLLBACK)):
    // there is nothing left to go on with.
    bool isOpen() const;

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;  // none once committed or moved from
};

// A savepoint in the connection's transaction: the changes made since are
// undone when the guard goes without being released, and what the
// transaction did before is kept. Savepoints nest. Outside a transaction,
// one is a deferred transaction that its release commits.
class Savepoint {
public:
    static Result<Savepoint, StoreError> open(Connection& connection);
    Savepoint(Savepoint&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();

    Result<void, StoreError> release();

private:
    explicit Savepoint(Connection& connection) : connection_(&connection) {}
    Connection* connection_;  // none once released or moved from
};

}  // namespace varnelo::store
