// The authoriser that guards what clients send: only reads of the node-status
// table VXSRV.INODESTS and of the deployment table ZEL.ZELDPLY, with a fixed
// set of plain functions. The server's own statements (the deployment table's
// state change and audit row) run while the guard is lifted.
#ifndef ZELSIM_STATEMENT_GUARD_H
#define ZELSIM_STATEMENT_GUARD_H

#include <sqlite3.h>

#include <memory>
#include <string>

namespace zelsim {

class PublicSchema;

// The one fault of a statement that names what a client may not read: a
// table other than the two (whether it exists or not), a column that is not
// theirs.
inline const char kNotServedFault[] =
    "the statement names a table or column that is not served: clients read only "
    "VXSRV.INODESTS (NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED) and "
    "ZEL.ZELDPLY (TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, RETMSGID, RETMSGPARM)";

class StatementGuard {
  public:
    StatementGuard();
    ~StatementGuard();
    StatementGuard(const StatementGuard &) = delete;
    StatementGuard &operator=(const StatementGuard &) = delete;

    // Installs the authoriser on db. The guard must outlive the connection's use.
    void install(sqlite3 *db);

    // The fault for sql, whose first statement did not prepare on the
    // server's connection db with reason own (the guard's refusal or
    // SQLite's message): the one it meets where only what clients may read
    // exists (public_schema.h), or own when it prepares there. Whatever names
    // a table or column clients cannot read gets kNotServedFault. Throws
    // std::bad_alloc when out of memory.
    std::string faultFor(sqlite3 *db, const std::string &sql, const std::string &own);

    // Why the last refused statement was refused (empty when none was).
    const std::string &refusal() const { return refusal_; }

    // Forgets what was seen of the statements prepared so far.
    void clearRefusal() {
        refusal_.clear();
        shape_ = Shape{};
    }

    // What the authoriser saw of the statements prepared since clearRefusal.
    struct Shape {
        int selects = 0;                 // SELECTs, subqueries and compound parts included
        bool readsDeployTable = false;   // a column of ZEL.ZELDPLY
        bool readsOtherTable = false;    // a column of any other table
        bool readsInNamedQuery = false;  // a column read inside a common table expression
    };
    const Shape &shape() const { return shape_; }

    // While a Lift exists, the server's own statements pass unchecked. Used
    // only with the connection's lock held, on the thread running the request.
    class Lift {
      public:
        explicit Lift(StatementGuard &guard) : guard_(guard), previous_(guard.lifted_) {
            guard_.lifted_ = true;
        }
        ~Lift() { guard_.lifted_ = previous_; }
        Lift(const Lift &) = delete;
        Lift &operator=(const Lift &) = delete;

      private:
        StatementGuard &guard_;
        bool previous_;
    };

  private:
    static int authorise(void *self, int action, const char *arg3, const char *arg4,
                         const char *database, const char *trigger);
    int decide(int action, const char *arg3, const char *arg4, const char *database,
               const char *context);
    int refuse(const std::string &reason);

    bool lifted_ = false;
    std::string refusal_;
    Shape shape_;
    std::unique_ptr<PublicSchema> public_;  // opened on the first fault
};

}  // namespace zelsim

#endif
