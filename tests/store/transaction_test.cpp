/*
 * Runs the transaction and savepoint guards against a real SQLite file and checks which rows
 * survive when a guard is committed, released or just left. The guards and the inserts share the
 * fixture's one connection, so a guard's end decides the fate of the rows inserted since it began.
 * Stored words are read back through a separate connection, which sees committed rows only. Locks
 * are probed from other connections, and a trigger in the file supplies a failure that ends a
 * whole transaction.
 */
#include "store/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/connection.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnelo::testing::failureOf;
using varnelo::testing::SqliteFile;
using varnelo::testing::TempDir;
using Behaviour = Transaction::Behaviour;

constexpr Behaviour kBehaviours[] = {Behaviour::Deferred, Behaviour::Immediate, Behaviour::Exclusive};

// A file with one table of words, and connections to it that never wait for
// a lock, so that a lock held elsewhere shows at once.
class TransactionTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the fixture's connection is already there when the
    // table is created. RAISE(ROLLBACK) ends the surrounding transaction, not just the failing
    // statement; inserting 'undo all' therefore produces that kind of failure on demand.
    void SetUp() override {
        SqliteFile(path).exec(
            "CREATE TABLE words (word TEXT);"
            "CREATE TRIGGER undo_all BEFORE INSERT ON words WHEN NEW.word = 'undo all'"
            " BEGIN SELECT RAISE(ROLLBACK, 'undone by the file'); END");
    }

    // Throws instead of asserting: it also runs as a member initializer, and gtest's ASSERT macros
    // work only in functions that return void.
    std::unique_ptr<Connection> connect() {
        auto opened = Connection::open(testing::utf8(path), 0ms);
        if (!opened) throw std::runtime_error(opened.error().message);
        return std::move(*opened);
    }

    static Result<void, StoreError> insert(Connection& into, std::string_view word) {
        return into.withQuery("INSERT INTO words (word) VALUES (?1)",
                              [&](sqlite::Query& query) { return query.bind(1, word).run(); });
    }
    Result<void, StoreError> insert(std::string_view word) { return insert(*connection, word); }

    static Result<std::int64_t, StoreError> count(Connection& in) {
        return in.withQuery("SELECT count(*) FROM words", [](sqlite::Query& query) {
            // count(*) gives a row even for an empty table, so no row here means the query failed;
            // the -1 is only a filler for unlessFailed, through which the caller gets the error.
            const std::int64_t counted = query.next() ? query.integer(0) : -1;
            return query.unlessFailed(counted);
        });
    }

    // Opens the file afresh, so rows of a transaction still open on the fixture's connection don't
    // show. Rowid order is the order of insertion here.
    std::vector<std::string> words() { return SqliteFile(path).rows("SELECT word FROM words ORDER BY rowid"); }

    // SQLite switches autocommit off from BEGIN until the transaction ends, so 0 means one is
    // open. This asks SQLite itself and doesn't rely on what a guard believes.
    bool inTransaction() const { return sqlite3_get_autocommit(connection->handle()) == 0; }

    // The order matters: path is made from dir, and connect() reads path. Destruction runs the
    // other way, so the connection goes before the folder.
    TempDir dir;
    std::filesystem::path path = dir / "words.db";
    std::unique_ptr<Connection> connection = connect();
};

TEST_F(TransactionTest, KeepsItsWorkOnlyWhenCommitted) {
    struct Ending {
        const char* name;
        std::function<void(Transaction&)> leave;  // ends the scope of the guard
        bool kept;
    };
    const Ending endings[] = {
        {"commit", [](Transaction& transaction) { ASSERT_EQ(failureOf(transaction.commit()), ""); }, true},
        {"early return", [](Transaction&) {}, false},
        {"exception", [](Transaction&) { throw std::runtime_error("gone"); }, false},
    };
    for (const Behaviour behaviour : kBehaviours) {
        for (const auto& ending : endings) {
            SCOPED_TRACE(::testing::Message() << ending.name << ", behaviour " << static_cast<int>(behaviour));
            // The guard lives inside the try block, so both a normal exit and an exception destroy
            // it before the checks below look at the connection.
            try {
                auto transaction = Transaction::begin(*connection, behaviour);
                ASSERT_EQ(failureOf(transaction), "");
                ASSERT_EQ(failureOf(insert("word")), "");
                ending.leave(*transaction);
            } catch (const std::runtime_error&) {
            }
            EXPECT_FALSE(inTransaction());
            EXPECT_EQ(words().size(), ending.kept ? 1u : 0u);
            // Empties the table for the next round. Without this, the row kept by "commit" would
            // still be there for "early return", which expects 0 rows and would count 1.
            SqliteFile(path).exec("DELETE FROM words");
        }
    }
}

// What another connection can still do once a transaction has begun and
// before it has read or written anything.
TEST_F(TransactionTest, EachBehaviourTakesItsLockWhenItSays) {
    struct Case {
        Behaviour behaviour;
        bool othersRead;
        bool othersWrite;
    };
    // A deferred begin takes no lock until the first statement. An immediate one reserves the
    // right to write and still admits readers; an exclusive one shuts out readers too, as SQLite
    // does outside WAL mode.
    const Case cases[] = {
        {Behaviour::Deferred, true, true},
        {Behaviour::Immediate, true, false},
        {Behaviour::Exclusive, false, false},
    };
    const auto other = connect();
    for (const auto& [behaviour, othersRead, othersWrite] : cases) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        auto transaction = Transaction::begin(*connection, behaviour);
        ASSERT_EQ(failureOf(transaction), "");

        const auto read = count(*other);
        EXPECT_EQ(failureOf(read), othersRead ? "" : "database is locked");
        // An immediate begin asks for the write lock without changing a row. Where it succeeds,
        // its guard is destroyed at the end of the round, before `transaction`, so the next round
        // starts with no locks held.
        auto write = Transaction::begin(*other, Behaviour::Immediate);
        EXPECT_EQ(failureOf(write), othersWrite ? "" : "database is locked");
        if (!write) {
            EXPECT_TRUE(write.error().locked);
        }
        // A begin that failed left no transaction behind to end.
        EXPECT_EQ(sqlite3_get_autocommit(other->handle()) == 0, othersWrite);
    }
}

// The store's writer commits while other programs read: a commit that cannot
// have its lock must not leave the connection inside the transaction.
TEST_F(TransactionTest, ACommitKeptOutByAReaderIsRolledBackByTheGuard) {
    SqliteFile reader(path);
    {
        auto transaction = Transaction::begin(*connection, Behaviour::Immediate);
        ASSERT_EQ(failureOf(transaction), "");
        ASSERT_EQ(failureOf(insert("word")), "");
        // The read comes after the insert because a pending write still admits readers. Its BEGIN
        // keeps the shared lock after the SELECT is done, and the commit needs that lock gone.
        reader.exec("BEGIN; SELECT count(*) FROM words");
        const auto committed = transaction->commit();
        ASSERT_FALSE(committed);
        EXPECT_TRUE(committed.error().locked);
        // SQLite keeps a transaction open when its commit finds the file busy. The guard must
        // therefore still count itself responsible and roll back at the end of this scope.
        EXPECT_TRUE(transaction->isOpen());
    }
    EXPECT_FALSE(inTransaction());
    reader.exec("COMMIT");
    EXPECT_THAT(words(), IsEmpty());
    EXPECT_EQ(failureOf(Transaction::begin(*connection, Behaviour::Immediate)), "");
}

// Six words go in and four remain: "inner, dropped" and "dropped" are undone by savepoints left
// without a release. A released inner savepoint only hands its work to the outer one, so "inner,
// released" lasts because the outer one is released and the transaction committed as well.
TEST_F(TransactionTest, ASavepointUndoesOnlyItsOwnWorkUnlessReleased) {
    auto transaction = Transaction::begin(*connection, Behaviour::Immediate);
    ASSERT_EQ(failureOf(transaction), "");
    ASSERT_EQ(failureOf(insert("before")), "");
    {
        auto outer = Savepoint::open(*connection);
        ASSERT_EQ(failureOf(outer), "");
        ASSERT_EQ(failureOf(insert("outer")), "");
        {
            auto inner = Savepoint::open(*connection);
            ASSERT_EQ(failureOf(inner), "");
            ASSERT_EQ(failureOf(insert("inner, dropped")), "");
        }
        {
            auto inner = Savepoint::open(*connection);
            ASSERT_EQ(failureOf(inner), "");
            ASSERT_EQ(failureOf(insert("inner, released")), "");
            ASSERT_EQ(failureOf(inner->release()), "");
        }
        ASSERT_EQ(failureOf(outer->release()), "");
    }
    {
        auto dropped = Savepoint::open(*connection);
        ASSERT_EQ(failureOf(dropped), "");
        ASSERT_EQ(failureOf(insert("dropped")), "");
    }
    // Leaving a savepoint, even the last one on the connection, must not end the transaction
    // around it; the next insert still belongs to that transaction.
    ASSERT_TRUE(transaction->isOpen());
    ASSERT_EQ(failureOf(insert("after")), "");
    ASSERT_EQ(failureOf(transaction->commit()), "");
    EXPECT_THAT(words(), ElementsAre("before", "outer", "inner, released", "after"));
}

// Some failures end the whole transaction inside SQLite; the guards then have
// nothing to undo, and the connection is ready for the next transaction.
TEST_F(TransactionTest, AFailureThatEndsTheTransactionLeavesTheGuardsNothingToDo) {
    {
        auto transaction = Transaction::begin(*connection, Behaviour::Immediate);
        ASSERT_EQ(failureOf(transaction), "");
        ASSERT_EQ(failureOf(insert("before")), "");
        auto savepoint = Savepoint::open(*connection);
        ASSERT_EQ(failureOf(savepoint), "");
        // The trigger's rollback takes "before" with it and removes the savepoint too. Both guards
        // then reach the end of their scope with nothing open in SQLite.
        EXPECT_EQ(failureOf(insert("undo all")), "undone by the file");
        EXPECT_FALSE(transaction->isOpen());
    }
    auto next = Transaction::begin(*connection, Behaviour::Immediate);
    ASSERT_EQ(failureOf(next), "");
    ASSERT_EQ(failureOf(insert("next")), "");
    ASSERT_EQ(failureOf(next->commit()), "");
    // "before" is missing although its own insert succeeded, and "next" shows that the connection
    // could begin and commit again.
    EXPECT_THAT(words(), ElementsAre("next"));
}

}  // namespace
}  // namespace varnelo::store
