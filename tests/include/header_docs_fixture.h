/* A header for the documentation check: the three declarations named
 * Undocumented* must be found, the others pass. */

/** Documented right above. */
PHARNOX_API int PHARNOX_CALL Documented_Above(void);

/** A group: both share this comment. */
/**@{*/
PHARNOX_API int PHARNOX_CALL Documented_InGroup(void);
PHARNOX_API int PHARNOX_CALL Documented_InGroupAlias(void);
/**@}*/
PHARNOX_API int PHARNOX_CALL Documented_Trailing(void); /**< Same as Documented_Above(). */

/* A plain comment is not documentation. */
PHARNOX_API int PHARNOX_CALL Undocumented_PlainComment(void);

/** Parted from the next by a blank line. */

PHARNOX_API int PHARNOX_CALL Undocumented_AfterBlank(void);
/**@{*/
PHARNOX_API int PHARNOX_CALL Undocumented_InGroupWithoutComment(void);
/**@}*/
