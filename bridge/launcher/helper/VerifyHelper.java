package launcher.helper;

import java.util.function.LongPredicate;

public final class VerifyHelper {
    public static final LongPredicate L_NOT_NEGATIVE = value -> value >= 0;

    private VerifyHelper() {
    }

    /** The value when the predicate holds for it; otherwise an IllegalArgumentException with the message. */
    public static long verifyLong(long value, LongPredicate predicate, String message) {
        if (!predicate.test(value)) throw new IllegalArgumentException(message);
        return value;
    }
}
