/* Anchor source of the shared build; the code comes from ofdpress_core. */
