/*
 * The floor under POST /record: the SQLite work of one new record, without
 * HTTP. Each round looks the key up by its index and then inserts the row in
 * a transaction of its own, with the statements, pragmas and connection
 * flags the service uses.
 *
 * Usage: sqlite_reference STORE SECONDS
 * Prints: REFERENCE <transactions/s> <p50 us> <p99 us>
 */
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static const char kFind[] =
    "SELECT `id`,`url`,`url_md5`,`filename`,`filepath`,`created_at` FROM `download_records`"
    " WHERE `url_md5` = ?1 ORDER BY `id` LIMIT 1";
static const char kInsert[] =
    "INSERT INTO `download_records` (`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
    " VALUES (?1,?2,?3,?4,?5)"
    " ON CONFLICT (`url_md5`) DO UPDATE SET `filename` = excluded.`filename`,"
    " `filepath` = excluded.`filepath`, `created_at` = excluded.`created_at`";

static double nowUs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Keys scattered like MD5 digests, so each insert lands at a random place in
 * the index as the service's do; the digest itself is not what is measured. */
static uint64_t splitmix(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void fail(sqlite3* db, const char* what) {
    fprintf(stderr, "sqlite_reference: %s: %s\n", what, sqlite3_errmsg(db));
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("Usage: sqlite_reference STORE SECONDS\n", stderr);
        return 2;
    }
    const double seconds = atof(argv[2]);

    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, NULL) != SQLITE_OK) {
        fail(db, "open");
    }
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=NORMAL", NULL, NULL, NULL) != SQLITE_OK) {
        fail(db, "pragmas");
    }
    sqlite3_stmt* find = NULL;
    sqlite3_stmt* insert = NULL;
    if (sqlite3_prepare_v2(db, kFind, -1, &find, NULL) != SQLITE_OK) fail(db, "prepare find");
    if (sqlite3_prepare_v2(db, kInsert, -1, &insert, NULL) != SQLITE_OK) fail(db, "prepare insert");

    size_t capacity = 1 << 16, count = 0;
    double* latencies = malloc(capacity * sizeof *latencies);
    if (latencies == NULL) return 1;
    uint64_t state = (uint64_t)time(NULL);
    const double start = nowUs();
    double now = start;
    while (now - start < seconds * 1e6) {
        char key[33], url[96];
        snprintf(key, sizeof key, "%016llx%016llx", (unsigned long long)splitmix(&state),
                 (unsigned long long)splitmix(&state));
        snprintf(url, sizeof url, "https://img.example.com/reference/%s.jpg", key);

        sqlite3_bind_text(find, 1, key, -1, SQLITE_STATIC);
        const int found = sqlite3_step(find);
        if (found != SQLITE_DONE && found != SQLITE_ROW) fail(db, "find");
        sqlite3_reset(find);

        sqlite3_bind_text(insert, 1, url, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "reference.jpg", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "/tmp/reference.jpg", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, "2026-12-16 15:00:00+00:00", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) fail(db, "insert");
        sqlite3_reset(insert);

        const double end = nowUs();
        if (count == capacity) latencies = realloc(latencies, (capacity *= 2) * sizeof *latencies);
        if (latencies == NULL) {
            fputs("sqlite_reference: out of memory\n", stderr);
            return 1;
        }
        latencies[count++] = end - now;
        now = end;
    }
    qsort(latencies, count, sizeof *latencies, compareDoubles);
    printf("REFERENCE %.1f %.0f %.0f\n", count / ((now - start) / 1e6), latencies[count / 2],
           latencies[count * 99 / 100]);

    free(latencies);
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}
