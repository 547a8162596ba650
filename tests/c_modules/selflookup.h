/* The resources selflookup.dll reads from itself (selflookup.rc): a string
 * of its string table, and the bytes of a resource named GREETING of its
 * own type ZEMBLORDATA (named by those words in both files). */
#define GREETING_STRING 101
