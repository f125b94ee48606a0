import { css } from 'lit';

/// Text for screen readers only.
export const visuallyHidden = css`
  .visually-hidden {
    position: absolute;
    width: 1px;
    height: 1px;
    margin: -1px;
    padding: 0;
    overflow: hidden;
    clip: rect(0 0 0 0);
    white-space: nowrap;
    border: 0;
  }
`;

/// Fades content in when it replaces other content (a new card); still for those who ask for less motion.
export const fadeIn = css`
  @keyframes qp-fade-in {
    from {
      opacity: 0;
    }
    to {
      opacity: 1;
    }
  }
  .fade-in {
    animation: qp-fade-in 250ms ease-in-out;
  }
  @media (prefers-reduced-motion: reduce) {
    .fade-in {
      animation: none;
    }
  }
`;
