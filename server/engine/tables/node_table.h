// VXSRV.INODESTS as clients read it: a virtual table over the stored rows in
// VXSRV.ZELSIM_NODES. Statements run as sent, while the look-ups the plug-in
// makes read only the rows they need, through the indexes on NODE, THRUNODE
// and the host key (host_key.h) for HOSTADDR LIKE '*<NM>name</NM>*'. SQLite
// still checks every condition on every row served, so an index only narrows
// what is read: the answer holds the rows a scan of every row gives, and for
// one look-up by NODE =, THRUNODE = or host key in the same order (the stored
// rows' order).
//
// A statement ordered by NODE, or by NODE and then THRUNODE, ascending, gets
// its rows in that order from the index of NODE (or, with THRUNODE =, from
// that of THRUNODE and NODE), from its lower bound on NODE ('>' or '>=') when
// it has one: SQLite sorts nothing, and a LIMIT stops the reading once it has
// its rows. So a page of zelcli agents' keyset paging (NODE >= the last row's
// NODE ... ORDER BY NODE, THRUNODE LIMIT n) reads the rows from where it
// starts to its last row, n rows when nothing else is asked, and a whole
// listing reads the table about once, whatever its filters. A bound without
// that ORDER BY is read in the same way, its rows in the order of NODE. A
// look-up by NODE = or host key is chosen before any of these.
//
// Only VXONLINE changes after the site is loaded (through UPDATE, by the
// deployment table); rows are neither added nor removed through this table.
// VXONLINE is read when the row is served: N while the node is held offline
// (downtimes.h, an agent restarting), else the stored value.
#ifndef ZELSIM_NODE_TABLE_H
#define ZELSIM_NODE_TABLE_H

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/site/node_rows.h"
#include "engine/state/downtimes.h"
#include "engine/statements/statement_guard.h"

namespace zelsim {

// The columns of VXSRV.INODESTS as the table declares them to SQLite.
inline const char kNodeTableColumnsSql[] =
    "CREATE TABLE x(NODE TEXT NOT NULL, THRUNODE TEXT NOT NULL, PRODUCT TEXT NOT NULL, "
    "HOSTADDR TEXT NOT NULL, VXONLINE TEXT NOT NULL, VERSION TEXT NOT NULL, "
    "RESERVED TEXT NOT NULL)";

// The text SQLite keeps in VXSRV.sqlite_schema for VXSRV.INODESTS.
inline const char kNodeTableSchemaSql[] = "CREATE VIRTUAL TABLE INODESTS USING zelsim_nodes";

// What the table's cursors have read on one connection: the stored rows they
// stepped to, whether served or not. Tests read it to tell how much of the
// table a statement reads.
struct NodeTableReads {
    unsigned long long rows = 0;
};

// The table of the stored rows, VXSRV.ZELSIM_NODES.
inline const char kStoredNodeTableSql[] =
    "CREATE TABLE VXSRV.ZELSIM_NODES(NODE TEXT NOT NULL PRIMARY KEY, THRUNODE TEXT NOT NULL, "
    "PRODUCT TEXT NOT NULL, HOSTADDR TEXT NOT NULL, VXONLINE TEXT NOT NULL, "
    "VERSION TEXT NOT NULL, RESERVED TEXT NOT NULL, HOSTKEY TEXT)";

// Registers the table's module on db. The guard is lifted around the table's
// own statements; it, the downtimes (null: none, the stored state is served)
// and the reads (null: not counted) must outlive the connection.
bool installNodeTable(sqlite3 *db, StatementGuard &guard, const Downtimes *downtimes,
                      NodeTableReads *reads, std::string *error);

// Creates VXSRV.ZELSIM_NODES, its indexes and VXSRV.INODESTS, and stores the
// rows with one prepared statement. Run it inside a transaction.
bool createNodeTables(sqlite3 *db, const std::vector<NodeRow> &rows, std::string *error);

// Brings the node rows of a state file of the first layout (a plain
// VXSRV.INODESTS) to this one, keeping every row and online state. Run it
// inside a transaction.
bool upgradeNodeTables(sqlite3 *db, std::string *error);

// Adds the indexes of the node rows that a state file of this layout made by
// an earlier version lacks: none is needed to read the rows right, only to
// read them fast. The check of a state file's schema looks at its tables
// only, so an earlier version still opens the file afterwards. Run it inside
// a transaction.
bool addMissingNodeIndexes(sqlite3 *db, std::string *error);

}  // namespace zelsim

#endif
