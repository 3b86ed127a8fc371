/* The trace facility. Every traced function owns one static unit block; the
 * facility caches the flag word in it and refreshes the cache when the global
 * sync word moves on. Lines go to ZEL_TRACE_FILE, or standard error. */
#ifndef ZEL_RAS1_H
#define ZEL_RAS1_H

#ifdef __cplusplus
extern "C" {
#endif

#define RAS1_API __attribute__((visibility("default")))

/* Flag bits of the trace word (setting ZEL_TRACE). */
#define RAS1_DETAIL 0x01u /* inputs, statements, values found */
#define RAS1_FLOW 0x40u   /* entry and exit events */
#define RAS1_ERROR 0x80u  /* failed services, unusable responses */

/* Event kinds of RAS1_Event. */
#define RAS1_ENTRY 0
#define RAS1_EXIT_RESULT 1
#define RAS1_EXIT 2

typedef struct RAS1_Unit RAS1_Unit;
struct RAS1_Unit {
    const char *function;     /* name of the traced function */
    int functionLength;       /* its length */
    int firstLine;            /* first source line */
    const char *file;         /* source file */
    const char *buildDate;    /* __DATE__ of the source */
    const char *buildTime;    /* __TIME__ of the source */
    const char *revision;     /* revision text of the source */
    const unsigned *syncWord; /* the facility's sync word */
    unsigned flags;           /* cached flag word */
    unsigned stamp;           /* sync word value the flags were cached under */
};

/* The sync word starts at 1 and unit stamps at 0, so the first call of every
 * traced function synchronises. RAS1_Refresh moves it on, so that every unit
 * reads the settings again at its next call. */
extern RAS1_API unsigned RAS1_SyncWord;
RAS1_API void RAS1_Refresh(void);

RAS1_API unsigned RAS1_Sync(RAS1_Unit *unit);
RAS1_API void RAS1_Event(RAS1_Unit *unit, int line, int kind, ...);
RAS1_API void RAS1_Printf(RAS1_Unit *unit, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Initialiser of a unit block for the function named fn. */
#define RAS1_UNIT_INIT(fn)                                                                        \
    {                                                                                             \
        fn, (int)(sizeof(fn) - 1), __LINE__, __FILE__, __DATE__, __TIME__, "1.0", &RAS1_SyncWord, \
            0u, 0u                                                                                \
    }

/* The flag word for this call: the cached one while its stamp is current. */
static inline unsigned RAS1_Flags(RAS1_Unit *unit) {
    return unit->stamp == *unit->syncWord ? unit->flags : RAS1_Sync(unit);
}

#ifdef __cplusplus
}
#endif

#endif
